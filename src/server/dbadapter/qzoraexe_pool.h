// Whether this build holds the database session pool: qzoraexe then serves
// the channel with it, otherwise with the stand-in backend.
#pragma once

#if __has_include("server/dbadapter/dbpool_backend.h")
#define QZ_ORAEXE_DATABASE_POOL 1
#else
#define QZ_ORAEXE_DATABASE_POOL 0
#endif
