// The shared library's own translation unit. Everything it exports comes from the core, which is
// linked in whole; loading it sets up the module-wide values and does nothing else.
