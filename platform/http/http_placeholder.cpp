// Replaced by the HTTP server framework.
