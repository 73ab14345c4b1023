// Placeholder: the zivirara stand-in is being written.
