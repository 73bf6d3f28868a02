// Placeholder until this file's owner fills it.
