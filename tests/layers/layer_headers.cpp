// Compiled once for each library layer, with the include directories that
// layer's own sources get, those of what it links included: it builds only
// when the layer reaches the internal headers of the layers it links and of
// no other, so a wrong include directory or link fails here instead of
// waiting for a file that includes the wrong header. VORN_SEES_<LAYER> is 1
// for each layer the compiled one may reach, else 0.
#if __has_include("core/lshooks.h") != VORN_SEES_CORE
#error "the layer does not reach the base's headers as it should"
#endif
#if __has_include("lsclient/lsclient.h") != VORN_SEES_LSCLIENT
#error "the cluster-information client's headers are reached (or missed) against the layering"
#endif
#if __has_include("batch/batchinit.h") != VORN_SEES_BATCH
#error "the batch client's headers are reached (or missed) against the layering"
#endif
#if __has_include("exec/rexclient.h") != VORN_SEES_EXEC
#error "the remote-execution client's headers are reached (or missed) against the layering"
#endif
#if __has_include("conf/confstore.h") != VORN_SEES_CONF
#error "the configuration readers' headers are reached (or missed) against the layering"
#endif
