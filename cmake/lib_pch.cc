// The object of the precompiled library header (lib_pch.h): nothing of its own.
