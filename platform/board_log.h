// The board's kernel log: printk writes whole lines with write(2), so it
// is safe in any context (no allocation, no lock, no stdio).
#pragma once
#include <cstdarg>

// Formats with brd_vsnprintf (at most 1023 characters) and writes the text
// to the log descriptor. Either context. Returns the characters written.
int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char* fmt, va_list ap);

// Log descriptor (stderr by default). Background.
void plat_log_set_fd(int fd);
int plat_log_fd(void);
