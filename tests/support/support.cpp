// Placeholder: the fixture builder is being written.
