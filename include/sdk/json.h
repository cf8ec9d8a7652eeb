// jsoncpp, as the host framework and its plug-ins see it.
//
// jsoncpp marks its API with JSON_API, which is empty unless the library
// itself is being built; under -fvisibility=hidden a plug-in would then mark
// its references to jsoncpp hidden and fail to link. The host process
// provides jsoncpp, so its symbols are declared with default visibility.
#pragma once

#pragma GCC visibility push(default)
#include <json/json.h>
#pragma GCC visibility pop
