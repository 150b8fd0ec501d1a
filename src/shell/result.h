#pragma once

#include "common/result.h"

namespace varno::shell {

using varno::Error;
using varno::Result;

}  // namespace varno::shell
