// The master's name as the cluster-information daemon's loopback stand-in
// announces it, for tests that run without that daemon.
extern "C" char *vnGetMasterName(void)
{
    static char name[] = "ip-127-0-0-1";
    return name;
}
