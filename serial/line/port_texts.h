// Every text the operator is shown for a port failure, built here and only
// here. They are the window's own words, kept as they have always read
// (a leading blank included), so the builders take only what varies: the
// port's name ("COM2", or the device a program was given) and the figures.
#pragma once

#include <string>

namespace comdireta::port_texts {

// "Invalid port number (COM2)": nothing there by that name.
std::string invalidPort(const std::string& name);
// "Can't open device COM2": there, but it cannot be had.
std::string cannotOpen(const std::string& name);
// "Device COM2 was disconnected": gone while open.
std::string disconnected(const std::string& name);
// "Write data error [requested: 9, free: 3] - AfComPort1 ": did not fit.
std::string writeDataError(int requested, int free);

// The line's settings were refused (at the open, or a new speed).
inline constexpr const char* kSettingsRefused = "Error setting parameters from DCB";
// The port's own set-up, on Windows; the sender thread, everywhere.
inline constexpr const char* kTimeoutsRefused = "Error setting timeouts";
inline constexpr const char* kBuffersRefused = "Error initializing buffers";
inline constexpr const char* kEventMaskRefused = " Error setting EventMask";
inline constexpr const char* kThreadsFailed = "Error creating threads";

}  // namespace comdireta::port_texts
