/*
 * Declares the logging category that device-side code writes to.
 */
#pragma once

#include <QLoggingCategory>

namespace velmora {
Q_DECLARE_LOGGING_CATEGORY(lcDevice)
}
