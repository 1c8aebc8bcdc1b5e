// The object of the precompiled test header (test_pch.h): nothing of its own.
