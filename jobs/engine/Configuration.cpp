#include "jobs/engine/Configuration.h"

#include <string>
#include <vector>

#include "jobs/engine/Gate.h"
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
  const char* key;     // the setting it writes, for the record; nullptr for the identifier
  std::int64_t value;  // its value as the settings hold it
};

}  // namespace

std::int32_t RunConfiguration(JobContext& job) {
  DeviceSettings& s = job.settings;
  const BoardValues& v = job.values;
  DeviceLink& link = job.link;
  const auto stopped = [&] { return job.stop.requested(); };

  // A job without the update passes its gate here (an order's boards get its image first).
  if (const auto begun = BeginProcedure(job, nullptr); begun != 0) return begun;
  job.facts.phase = "config";
  if (job.progress) job.progress(nullptr);
  std::string status = "start config setting";

  const std::vector<std::int32_t> rates =
      SearchOrder(s.values().baudrate_list, job.remember_rates ? job.firmware_rate_hint : 0);
  bool found = false;
  std::int32_t rate = 0;
  std::string port;
  for (auto it = rates.begin(); it != rates.end() && !found; ++it) {
    rate = *it;
    status += ".";
    job.panel.ShowStatus(status);
    if (stopped()) return kStopped;
    link.Close();
    job.log.Printf("config->baudrate:%d try\r\n", rate);
    port = job.panel.GetSelectedPortName();
    if (stopped()) return kStopped;
    job.facts.port = port;
    if (!link.Open(port, static_cast<std::uint32_t>(rate))) {
      link.Close();
      // A port that is not there at all is not searched for twenty seconds.
      if (const auto why = PortUnusable(port); !why.empty()) {
        return AbandonUnusablePort(job, port, why);
      }
      if (!job.stop.Pause(kPauseAfterFailedRateMs)) return kStopped;
      continue;
    }
    job.facts.port_opened = true;
    std::uint16_t hw = 0;
    found = link.Query(kQueryHardwareVersion, hw) == 0;
    if (found) job.facts.hw_version = hw;
    if (stopped()) return kStopped;
    if (const auto gone = AbandonIfPortGone(job, port)) return gone;
    if (!found && !job.stop.Pause(kPauseAfterFailedRateMs)) return kStopped;
  }
  if (!found) {
    link.Close();
    NoBoardAnswers(job, port);
    return kConfigNoAnswer;
  }
  job.facts.note.clear();
  job.log.Printf("config->baudrate:%d ok\r\n", rate);
  job.facts.firmware_rate = rate;
  if (job.remember_rates) job.firmware_rate_hint = rate;

  std::uint16_t sw = 0;
  if (link.Query(kQuerySoftwareVersion, sw) != 0) {
    if (stopped()) return kStopped;
    if (const auto gone = AbandonIfPortGone(job, port)) return gone;
    return kConfigSoftwareVersionFailed;
  }
  job.facts.sw_version = sw;
  KeepVersionsRead(job);
  std::vector<ConfigStep> steps = {
      {CMD_SET_BAUDRATE, static_cast<std::uint16_t>(static_cast<std::uint32_t>(v.baudrate) / 100),
       0, kConfigBaudrateFailed, "baudrate", v.baudrate},
      {CMD_SET_PROTO, v.proto, 0, kConfigProtoFailed, "proto", v.proto},
      {CMD_SET_SOUND_WAVE_SPEED, v.sound_wave_speed, 0, kConfigSoundSpeedFailed, "sound_wave_speed",
       v.sound_wave_speed},
      {CMD_SET_ADDRESS_OF_PROTO16, v.addressOfProto16, 0, kConfigAddressFailed, "addressOfProto16",
       v.addressOfProto16},
      {CMD_SET_SOUND_WAVE_SPEED_55, v.sound_wave_speed_55, 0, kConfigSoundSpeed55Failed,
       "sound_wave_speed_55", v.sound_wave_speed_55},
      {CMD_SET_TANK_HEIGHT, v.tank_height, 0, kConfigTankHeightFailed, "tank_height",
       v.tank_height},
      {CMD_SET_FILTER, v.filter, 0, kConfigFilterFailed, "filter", v.filter},
  };
  if (ProgramsIdentifier(job)) {
    steps.push_back({CMD_SET_DEVICE_ID, 0, 0, kConfigDeviceIdFailed, nullptr, 0});
  }
  bool id_sent = false;
  for (auto& step : steps) {
    if (step.command == CMD_SET_DEVICE_ID) {
      if (stopped()) return kStopped;
      std::uint16_t id = v.DeviceId;
      if (job.ids) {
        // One identifier per job, reserved (entered in the ledger) when the job began; a later
        // attempt of the same job sends the same one again. It is entered as sent before it goes.
        id = *job.facts.device_id;
        if (const auto entered = IdentifierGoingOut(job); entered != 0) return entered;
      } else if (job.facts.device_id && *job.facts.device_id != id) {
        job.facts.gaps.push_back(*job.facts.device_id);
      }
      job.facts.device_id = id;
      if (!job.ids) job.facts.device_id_sent = true;
      step.param1 = static_cast<std::uint16_t>(id >> 8);
      step.param2 = static_cast<std::uint16_t>(id & 255);
      job.facts.device_id_acked = false;
      id_sent = true;
    }
    const auto result = link.SendCommand(step.command, step.param1, step.param2);
    // An echoed identifier is the board's, also when a stop came while the echo was on its way.
    if (result == 0 && step.command == CMD_SET_DEVICE_ID) IdentifierAcknowledged(job);
    if (!stopped() && result == 0) {
      if (step.key) job.facts.written[step.key] = step.value;
      // The operator sees which identifier the board took, wherever it came from.
      if (step.command == CMD_SET_DEVICE_ID && job.ids) {
        job.panel.ShowStatus(status + " DeviceId " + std::to_string(*job.facts.device_id));
      }
      continue;
    }
    // Once the identifier has gone out, the board may hold it, echoed or not: the counter moves
    // past it whatever happens next (a gap, never a repeat), also when a stop came meanwhile. A
    // reserved identifier has moved the counter already.
    if (id_sent && !job.ids && !AdvanceDeviceId(job, true)) {
      return stopped() ? kStopped : kAbandoned;
    }
    if (stopped()) return kStopped;
    if (const auto gone = AbandonIfPortGone(job, port)) return gone;
    return step.failure;
  }

  if (job.stop.Pause(kPauseBeforeFinalPingMs)) link.Ping();  // its answer does not matter
  // The board holds its configuration and identifier now: the counter advances and is saved even
  // when a stop arrived meanwhile, so that the next board never receives the same identifier.
  // (A reserved identifier moved the shared counter before it went out.)
  const bool saved = job.ids ? true : AdvanceDeviceId(job, id_sent);
  if (stopped()) return kStopped;
  link.Close();
  // The counter must be saved when an identifier went out; otherwise, as ever, a refused save
  // does not fail the board.
  if (!saved && id_sent) return kAbandoned;
  job.facts.phase = "done";
  return 0;
}

}  // namespace quellmark
