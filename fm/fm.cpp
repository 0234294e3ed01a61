// The OPL FM driver (placeholder).
