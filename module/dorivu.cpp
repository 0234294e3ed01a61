// The module record and the RAD loader (placeholder).
