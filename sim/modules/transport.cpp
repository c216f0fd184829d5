// Stand-in `zuv.construction_transport`: its two errors are the system's own types;
// the module only has to be there.
#include "modules/game_tasks.hpp"
#include "modules/module_library.hpp"

namespace zuv::sim {
namespace {

class StandInTransport : public TransportModule {};

}  // namespace
}  // namespace zuv::sim

ZUV_MODULE_ENTRY(zuv::sim::StandInTransport)
