// Stand-in `zuv.tasks.runner`: answers the script's result of each task and
// publishes the current castle's timers.
#include "modules/game_tasks.hpp"
#include "modules/module_library.hpp"
#include "standin.hpp"

namespace zuv::sim {
namespace {

// A two-element array, so the record keeps each argument's name beside its value.
Json pair(const char* name, Json value) {
  return Json::array({name, std::move(value)});
}

class StandInTasksModule : public TasksRunnerModule {
 public:
  Json run_due_module(Vezer31Bot& bot, const std::string& task_id,
                      bool scan_notifications) override {
    // The cast gives null for a bot of another type: the call is still recorded and answered, but
    // without checkpoint or timers.
    auto* standin = dynamic_cast<StandInBot*>(&bot);
    if (standin != nullptr && standin->arguments().control != nullptr) {
      standin->arguments().control->checkpoint();
    }
    // The point holds the task id, so attempts are counted per task. A scripted raise leaves from
    // here, before the timers are published.
    Json answer = call("tasks.run_due_module:" + task_id, kName, "run_due_module",
                       Json::array({pair("bot", true), pair("task_id", task_id),
                                    pair("scan_notifications", scan_notifications)}));
    if (standin != nullptr) standin->publish_timers();
    return answer;
  }
};

}  // namespace
}  // namespace zuv::sim

ZUV_MODULE_ENTRY(zuv::sim::StandInTasksModule)
