#include "jobs/engine/OrderPlace.h"

#include <string>

#include "jobs/production/CrashPoint.h"
#include "jobs/production/OrderBook.h"
#include "record/Sha256.h"
#include "record/StationName.h"

namespace quellmark {

std::int32_t TakeOrderPlace(JobContext& job, const FirmwareUploader* uploader) {
  if (job.work_order.empty() || job.facts.order) return 0;
  if (!job.orders) return Abandon(job, job.work_order + ": orders cannot be read here");
  if (!uploader) {
    return Abandon(job, job.work_order +
                            ": an order's boards get its image (a job without the "
                            "update is not one of its boards)");
  }
  if (std::string name; !OperatorNameProblem(job.operator_name, name).empty()) {
    return Abandon(job, job.work_order +
                            ": no operator is named (an order's boards are traced to who "
                            "programmed them)");
  }
  HeldPlace place{job.facts.uid, job.work_order, job.station, ThisProcess()};
  PlaceAnswer answer = PlaceAnswer::kUnknown;
  OrderRow order;
  if (auto error = job.orders->Take(place, answer, order); !error.empty()) {
    if (const auto detail = job.orders->TakeDetail(); !detail.empty()) {
      job.log.Printf("%s: %s: %s\r\n", job.work_order.c_str(), error.c_str(), detail.c_str());
    }
    return Abandon(job, job.work_order + ": " + error);
  }
  if (answer != PlaceAnswer::kTaken) {
    job.refused_by_order = answer == PlaceAnswer::kComplete || answer == PlaceAnswer::kClosed;
    return Abandon(job, OrderRefusal(answer, order, job.work_order));
  }
  CrashPoint("order.taken");
  job.facts.order = order;
  const std::string sha =
      uploader->image_loaded()
          ? Sha256::Hex(uploader->image.data(), static_cast<std::size_t>(uploader->image_length))
          : std::string();
  if (sha != order.image_sha256) {
    SettleOrderPlace(job, false);
    return Abandon(job, job.work_order + ": " + job.settings.values().hwpath +
                            " is not the order's image " + order.image_name + " (SHA-256 " +
                            sha.substr(0, 12) + "..., the order's " +
                            order.image_sha256.substr(0, 12) + "...)");
  }
  OrderValues values;
  if (auto problem = ParseOrderValues(order.settings, values); !problem.empty()) {
    SettleOrderPlace(job, false);
    return Abandon(job, job.work_order + ": " + problem);
  }
  // An order whose boards get a DeviceId gets none without one.
  if (order.needs_device_ids() && !job.settings.IdProgrammingEnabled()) {
    SettleOrderPlace(job, false);
    return Abandon(job, job.work_order +
                            ": its boards get a DeviceId, and this folder programs none: put the "
                            "identifier access code in fun_89 of " +
                            job.settings.file().filename().string() +
                            " (or make the order with --identifiers no)");
  }
  ApplyOrderValues(values, job.values);
  return 0;
}

void SettleOrderPlace(JobContext& job, bool green) {
  if (!job.facts.order || job.facts.order_settled || !job.orders) return;
  job.facts.order_settled = true;
  job.orders->Settle(job.facts.uid, green);
}

}  // namespace quellmark
