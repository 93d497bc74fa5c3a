// LAN discovery responder (placeholder).
