// The client audio settings the station writes at every start: the codec,
// jitter buffer, time-out and driver rate defaults (unless the station file
// says its own values rule), and the echo canceller and energy settings.
// Thread rules: start-up, main thread.
#pragma once

#include <cstdint>

class IClientConfig;
class ZELConfig;

// With Settings/useFileDefaults set nothing is written; otherwise the whole
// "Audio" section is replaced by the defaults of the board type and
// version.
void ConfigureClientAudioDefaults(ZELConfig& config, IClientConfig& client, int32_t boardType, int32_t boardVersion);
// The echo canceller and energy settings (each written only when changed).
void ConfigureClientEchoDefaults(IClientConfig& client);
