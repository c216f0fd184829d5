#include "modules/module_errors.hpp"

namespace zuv {

// The key functions: the type information of each error is emitted here only.
ImportError::~ImportError() = default;
ModuleNotFoundError::~ModuleNotFoundError() = default;
AccountLoginError::~AccountLoginError() = default;
AccountLoginTransportError::~AccountLoginTransportError() = default;
SessionChanged::~SessionChanged() = default;
SessionWaitTimeout::~SessionWaitTimeout() = default;

}  // namespace zuv
