// Placeholder: the tzsys stand-in is being written.
