#include "base/opening.hpp"

namespace vantorelle {

}  // namespace vantorelle
