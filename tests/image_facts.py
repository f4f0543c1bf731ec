#!/usr/bin/env python3
"""What the container tests compare, one fact a line, read the way a tool
other than podman would read it:

  image_facts.py archive FILE.tar       the OCI archive: its reference, its
                                        layers' files, its configuration
  image_facts.py daemonset FILE.yaml    the DaemonSet's server container
"""
import gzip
import io
import json
import struct
import sys
import tarfile


def blob(archive, digest):
    algorithm, hex_digest = digest.split(":", 1)
    return archive.extractfile("blobs/%s/%s" % (algorithm, hex_digest)).read()


def elf_program(header):
    return header[:4] == b"\x7fELF"


def has_interpreter(program):
    """Whether a 64-bit little-endian ELF program names a loader (PT_INTERP):
    a static one does not."""
    data = program.read()
    offset = struct.unpack_from("<Q", data, 0x20)[0]
    entry_size, count = struct.unpack_from("<HH", data, 0x36)
    types = [struct.unpack_from("<I", data, offset + i * entry_size)[0] for i in range(count)]
    return "yes" if 3 in types else "no"


def archive_facts(path):
    with tarfile.open(path) as archive:
        index = json.loads(archive.extractfile("index.json").read())
        for entry in index["manifests"]:
            print("ref", entry.get("annotations", {}).get("org.opencontainers.image.ref.name", ""))
        manifest = json.loads(blob(archive, index["manifests"][0]["digest"]))
        print("layers", len(manifest["layers"]))
        for layer in manifest["layers"]:
            data = blob(archive, layer["digest"])
            if layer["mediaType"].endswith("gzip"):
                data = gzip.decompress(data)
            with tarfile.open(fileobj=io.BytesIO(data)) as files:
                for member in files.getmembers():
                    kind = "dir" if member.isdir() else "file" if member.isfile() else "other"
                    name = member.name.lstrip("./").rstrip("/")
                    print(kind, name, "%04o" % (member.mode & 0o7777),
                          "%d:%d" % (member.uid, member.gid), member.size)
                    if member.isfile() and elf_program(files.extractfile(member).read(64)):
                        print("interpreter", name, has_interpreter(files.extractfile(member)))
        config = json.loads(blob(archive, manifest["config"]["digest"]))["config"]
        print("config User", config.get("User", ""))
        print("config Entrypoint", json.dumps(config.get("Entrypoint")))
        print("config Cmd", json.dumps(config.get("Cmd")))
        print("config ExposedPorts", " ".join(sorted(config.get("ExposedPorts", {}))))
        print("config StopSignal", config.get("StopSignal", ""))
        for key, value in sorted(config.get("Labels", {}).items()):
            print("label", key, value)


def daemonset_facts(path):
    import yaml

    with open(path) as f:
        documents = [d for d in yaml.safe_load_all(f) if d and d.get("kind") == "DaemonSet"]
    print("daemonsets", len(documents))
    pod = documents[0]["spec"]["template"]["spec"]
    print("hostNetwork", pod.get("hostNetwork", False))
    print("runAsNonRoot", pod.get("securityContext", {}).get("runAsNonRoot", False))
    container = pod["containers"][0]
    print("image", container["image"])
    for arg in container.get("args", []):
        print("arg", arg)
    for port in container.get("ports", []):
        print("port %d/%s" % (port["containerPort"], port.get("protocol", "TCP").lower()))
    probe = container.get("readinessProbe", {})
    if "tcpSocket" in probe:
        print("readiness tcp", probe["tcpSocket"]["port"])
    requests = container.get("resources", {}).get("requests", {})
    print("requests", requests.get("cpu", "-"), requests.get("memory", "-"))


if __name__ == "__main__":
    {"archive": archive_facts, "daemonset": daemonset_facts}[sys.argv[1]](sys.argv[2])
