// Replaced by the print system layer.
