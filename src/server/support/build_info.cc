/*
 * Joins the product version and, when the build recorded one, its commit into one text built on
 * first use.
 */
#include "server/support/build_info.h"

#include <string>

#include "server/support/qz_build_info.h"
#include "server/support/qzlog.h"

const char* QZBuildText() {
  static const std::string text = std::string(QZ_PRODUCT_VERSION) +
                                  (QZ_BUILD_COMMIT[0] != '\0' ? std::string(", commit ") + QZ_BUILD_COMMIT : "");
  return text.c_str();
}

int QZBuildSchemaVersion() { return QZ_BUILD_DB_SCHEMA_VERSION; }
