/*
 * Starts with data id 0 and use_controller_db_ off.
 */
#include "sdk/vdevice_interface.h"

VDeviceInterface::VDeviceInterface() : data_id_(0), use_controller_db_(false) {}

VDeviceInterface::~VDeviceInterface() = default;
