// Update check (placeholder).
