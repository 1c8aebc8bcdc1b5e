// The client library as hosts link it (libqzsa.so, libqzsa.a): this unit
// is empty; the library is the client layer and the layers below it, whole
// (cmake/QzInstall.cmake).
