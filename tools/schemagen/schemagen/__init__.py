"""The schema binding generator: XML Schema plus annotations in, C++ of the binding pattern out."""
