"""A process's memory as Linux reports it, for the server benchmarks and probes."""
import time


def status_kb(pid, field):
    """A field of /proc/<pid>/status (VmRSS, VmHWM, ...), in KiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field + " not found")


def reset_peak(pid):
    # Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one.
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


def settled_rss_mb(pid):
    """The resident size once it has stopped changing for a second (at most 20 s), in MiB."""
    samples = []
    for _ in range(100):
        time.sleep(0.2)
        samples.append(status_kb(pid, "VmRSS"))
        if len(samples) >= 6 and len(set(samples[-6:])) == 1:
            break
    return samples[-1] / 1024
