/*
 * Answers any request for a mapping proof with a ZuvError, without touching an instance or a
 * device.
 */
#include "tools/target_proof.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"

namespace zuv {

Json prove_mapping(LDConsoleClient&, const ADBClient&, const std::vector<LDInstance>&,
                   const std::vector<ADBDevice>&) {
  throw ZuvError("This build cannot prove the index-to-serial mapping yet.");
}

}  // namespace zuv
