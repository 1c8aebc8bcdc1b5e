// The build's identity, for the daemons' start lines: the product version,
// the checkout's commit it was built from (when known) and the schema
// version of db/ it was built with.
#pragma once

// "12.4.0.0002.00, commit <id>", or the version alone when the build was
// made from a source tree without git.
const char* QZBuildText();

// The version of db/schema_version at configure time.
int QZBuildSchemaVersion();
