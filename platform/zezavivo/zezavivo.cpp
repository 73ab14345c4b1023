// Placeholder: the zezavivo stand-in is being written.
