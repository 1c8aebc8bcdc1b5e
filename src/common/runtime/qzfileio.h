// Whole-buffer reads and writes on a file descriptor: a signal or a short
// transfer only makes the call go on, so callers see all bytes or a failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Writes all n bytes. False when a write fails or makes no progress.
bool QZWriteFull(int fd, const void* data, std::size_t n);

// Writes all n bytes to a buffered stream. False when the stream refuses
// them; a failure of the buffered bytes shows at fflush or fclose.
bool QZFileWrite(std::FILE* fp, const void* data, std::size_t n);

// Reads until n bytes arrived or the file ended. The count read (short only
// at the end of the file), or -1 when a read failed.
ssize_t QZReadFull(int fd, void* data, std::size_t n);
