// Placeholder: the zazavoz stand-in is being written.
