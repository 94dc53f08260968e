/*
 * Writes fixed audio values into the client's settings, with the driver rate chosen from the board
 * type and version. The two functions are independent: the station file's switch holds back the
 * audio defaults, while the echo values are set regardless.
 */
#include "application/clientaudiodefaults.h"

#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"

namespace {

constexpr int32_t kDefaultCodec = 256;
constexpr int32_t kDefaultFrameMs = 16;
constexpr int32_t kDefaultCodecRate = 24000;
constexpr int32_t kDefaultNetworkTimeoutS = 25;

// A user station of version 0 gets 48000 and one of version 1 gets 24000; a beltpack gets 24000 at
// any version, an unlisted board 48000.
int32_t DriverSamplingRate(int32_t boardType, int32_t boardVersion) {
  switch (boardType) {
    case BoardIdentity::kBoardBeltpack:
      return 24000;
    case BoardIdentity::kBoardRemoteStation:
    case BoardIdentity::kBoardSpeakerStation:
    case BoardIdentity::kBoardUserStation:
      return boardVersion >= 1 ? 24000 : 48000;
    default:
      return 48000;
  }
}

}  // namespace

void ConfigureClientAudioDefaults(ZELConfig& config, IClientConfig& client, int32_t boardType, int32_t boardVersion) {
  if (config.GetUseFileDefaults()) return;
  // Cleared before the setters run, so that keys they do not set cannot linger from an earlier
  // start.
  client.GetConfig().RemoveSection("Audio");
  client.SetCodec(kDefaultCodec);
  client.SetCodecFrameDuration(kDefaultFrameMs);
  client.SetCodecSamplingRate(kDefaultCodecRate);
  client.SetJitterBufferParameters(0, 32, 128, 250, 1);
  client.SetNetworkTimeout(kDefaultNetworkTimeoutS);
  client.SetDriverSamplingRate(DriverSamplingRate(boardType, boardVersion));
}

void ConfigureClientEchoDefaults(IClientConfig& client) {
  client.SetLineEchoCancelation(true);
  client.SetLecTail(32);
  client.SetLineEchoSignalDelay(224);
  client.SetLecWithFilter(0);
  client.SetLecWithNlp(true);
  client.SetLecNlpRatio(18);
  client.SetLecNlpAttRatio(22);
  client.SetLecNlpAvgWeight(10);
  client.SetLecNlpNoiseThr(10);
  client.SetLecNlpAtt(2);
  client.SetLecNlpFadePeriod(9000);
  client.SetTxPacketEnergyAlwaysNonZero(true);
}
