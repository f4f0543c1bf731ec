"""What a run needs first: the peer tools and gnuplot, and THROVA built in
Release."""

import os
import shutil
import subprocess

PACKAGES = (("iperf3", "iperf3"), ("iperf", "iperf"), ("nuttcp", "nuttcp"), ("gnuplot", "gnuplot-nox"))


def install_missing():
    """Installs the Debian package of every program missing."""
    missing = [pkg for program, pkg in PACKAGES if not shutil.which(program)]
    if missing:
        print("Installing:", " ".join(missing))
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True, env=env)


def build_release(root):
    """Builds THROVA and udp_send_cost in root/build-release; THROVA's path."""
    build = os.path.join(root, "build-release")
    subprocess.run(["cmake", "-S", root, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DTHROVA_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target", "throva",
                    "udp_send_cost"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "throva")
