// The master's and the cluster's names as the cluster-information daemon's
// loopback stand-in announces them, for tests that run without that daemon.
extern "C" char *vnGetMasterName(void)
{
    static char name[] = "ip-127-0-0-1";
    return name;
}

extern "C" char *vnGetClusterName(void)
{
    static char name[] = "c1";
    return name;
}
