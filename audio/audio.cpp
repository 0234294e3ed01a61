// Live sound and file rendering (placeholder).
