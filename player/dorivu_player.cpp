// The playback engine (placeholder).
