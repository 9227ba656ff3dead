// The everyday words of every module. The more particular ones (arrays, digests, JSON, URLs, times,
// telemetry, native types) are included by name where they are needed.
#pragma once

#include "common/arithmetic.h"
#include "common/call.h"
#include "common/containers.h"
#include "common/convert.h"
#include "common/depth.h"
#include "common/error.h"
#include "common/imports.h"
#include "common/iterate.h"
#include "common/module.h"
#include "common/object.h"
#include "common/text.h"
