// Stands in for the telemetry helper's executable in a test bundle: the client checks the file
// before it connects, and never runs it.
int main()
{
    return 0;
}
