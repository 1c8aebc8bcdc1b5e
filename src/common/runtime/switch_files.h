#pragma once

// Switch files: a trace or diagnostic is on while a file of its name
// exists. Operators make and remove them while the programs run, so every
// ask is one existence test of the file system, made at the ask: a file
// made or removed takes effect at the very next ask. No answer is kept.

// Whether the file <dir>/<name> exists; with a null dir, whether <name>
// exists in the working directory. A null or empty name, or a path longer
// than the system's limit, is no switch.
bool SwitchFileExists(const char* dir, const char* name);

// The switch files of the working directory ("_DEBUG_QZNETAPI",
// "xml_time.dbg", "memcheck.write", ...).
bool WorkDirSwitchOn(const char* name);
