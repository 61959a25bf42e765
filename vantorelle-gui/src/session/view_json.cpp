#include "session/view_json.hpp"
