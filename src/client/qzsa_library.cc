// The client library as hosts link it and a JVM loads it (libqzsa.so,
// libqzsa.a): this unit is empty; the library is the client layer and the
// layers below it, whole, with the Java entry where a JDK was found
// (cmake/QzInstall.cmake).
