#include "jobs/Configuration.h"

#include <string>
#include <vector>

#include "protocol/CommandFrame.h"

namespace quellmark {
namespace {

constexpr std::uint32_t kPauseAfterFailedRateMs = 100;
constexpr std::uint32_t kPauseBeforeFinalPingMs = 2000;

struct ConfigStep {
  std::uint8_t command;
  std::uint16_t param1;
  std::uint16_t param2;
  std::int32_t failure;
};

}  // namespace

std::int32_t RunConfiguration(JobContext& job) {
  DeviceSettings& s = job.settings;
  DeviceLink& link = job.link;
  const auto stopped = [&] { return job.stop.requested(); };

  if (const auto begun = BeginProcedure(job); begun != 0) return begun;
  std::string status = "start config setting";

  const std::vector<std::int32_t> rates = s.baudrate_list;
  bool found = false;
  std::int32_t rate = 0;
  std::string port;
  for (auto it = rates.rbegin(); it != rates.rend() && !found; ++it) {
    rate = *it;
    status += ".";
    job.panel.ShowStatus(status);
    if (stopped()) return kStopped;
    link.Close();
    job.log.Printf("config->baudrate:%d try\r\n", rate);
    port = job.panel.GetSelectedPortName();
    if (stopped()) return kStopped;
    if (!link.Open(port, static_cast<std::uint32_t>(rate))) {
      link.Close();
      if (!job.stop.Pause(kPauseAfterFailedRateMs)) return kStopped;
      continue;
    }
    found = link.Query(kQueryHardwareVersion, s.hw_version) == 0;
    if (stopped()) return kStopped;
    if (const auto gone = AbandonIfPortGone(job, port)) return gone;
    if (!found && !job.stop.Pause(kPauseAfterFailedRateMs)) return kStopped;
  }
  if (!found) {
    link.Close();
    return -2;
  }
  job.log.Printf("config->baudrate:%d ok\r\n", rate);

  if (link.Query(kQuerySoftwareVersion, s.soft_version) != 0) {
    if (stopped()) return kStopped;
    if (const auto gone = AbandonIfPortGone(job, port)) return gone;
    return -7;
  }
  std::vector<ConfigStep> steps = {
      {CMD_SET_BAUDRATE, static_cast<std::uint16_t>(static_cast<std::uint32_t>(s.baudrate) / 100),
       0, -3},
      {CMD_SET_PROTO, s.proto, 0, -4},
      {CMD_SET_SOUND_WAVE_SPEED, s.sound_wave_speed, 0, -6},
      {CMD_SET_ADDRESS_OF_PROTO16, s.addressOfProto16, 0, -9},
      {CMD_SET_SOUND_WAVE_SPEED_55, s.sound_wave_speed_55, 0, -10},
      {CMD_SET_TANK_HEIGHT, s.tank_height, 0, -12},
      {CMD_SET_FILTER, s.filter, 0, -13},
  };
  if (s.IdProgrammingEnabled()) {
    steps.push_back({CMD_SET_DEVICE_ID, static_cast<std::uint16_t>(s.DeviceId >> 8),
                     static_cast<std::uint16_t>(s.DeviceId & 255), -14});
  }
  bool id_sent = false;
  for (const auto& step : steps) {
    if (step.command == CMD_SET_DEVICE_ID) {
      if (stopped()) return kStopped;
      id_sent = true;
    }
    const auto result = link.SendCommand(step.command, step.param1, step.param2);
    if (!stopped() && result == 0) continue;
    // Once the identifier has gone out, the board may hold it, echoed or not: the counter moves
    // past it whatever happens next (a gap, never a repeat), also when a stop came meanwhile.
    if (id_sent && !AdvanceDeviceId(job, true)) return stopped() ? kStopped : kAbandoned;
    if (stopped()) return kStopped;
    if (const auto gone = AbandonIfPortGone(job, port)) return gone;
    return step.failure;
  }

  if (job.stop.Pause(kPauseBeforeFinalPingMs)) link.Ping();  // its answer does not matter
  // The board holds its configuration and identifier now: the counter advances and is saved even
  // when a stop arrived meanwhile, so that the next board never receives the same identifier.
  const bool saved = AdvanceDeviceId(job, id_sent);
  if (stopped()) return kStopped;
  link.Close();
  // The counter must be saved when an identifier went out; otherwise, as ever, a refused save
  // does not fail the board.
  if (!saved && id_sent) return kAbandoned;
  return 0;
}

}  // namespace quellmark
