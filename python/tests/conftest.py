"""The package's own tests run with its pytest plugin, from the tree or installed."""
