// The station's own syslog client: BSD syslog lines (RFC 3164) sent as
// datagrams to the local socket "/dev/log". Lines longer than 1023 bytes are
// cut, with "[truncated]" right after the header.
//
// On the simulated board the socket is the one below the board root; lines
// that cannot be delivered there (no board root, nobody listening) go to
// standard error instead, so tests and developers still see them. On the
// board they are dropped, and the next line tries to connect again.
//
// Thread rules: all functions may be called from any thread; one mutex
// serialises every line from formatting to the end of the send.
#pragma once

#include <cstdarg>

// Options of SyslogOpen.
enum : int {
  FC_SYSLOG_PID = 0x01,     // "[pid]" after the identity
  FC_SYSLOG_PERROR = 0x20,  // copy each line to standard error
};

// Default facility: user.
constexpr int FC_SYSLOG_FACILITY_USER = 8;

// Stores the identity (up to 98 characters; a longer one is replaced by
// "<BUFFER OVERRUN ATTEMPT>", null keeps the current one), the options and a
// facility (ignored when 0 or invalid), and connects when not connected.
void SyslogOpen(const char* identity, int options, int facility);

// One line with the priority (0..7, plus facility bits) and printf format.
void SyslogWrite(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SyslogWriteV(int priority, const char* format, va_list arguments);

// Closes the socket; with reset also clears identity and options and restores
// facility 8 and the full priority mask.
void SyslogClose(bool reset);
