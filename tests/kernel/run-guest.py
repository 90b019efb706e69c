#!/usr/bin/env python3
"""Boots the kernel tier's guest once and collects the results of the tests it runs.

QEMU (TCG) gets Debian's kernel and the initramfs of build-guest.sh, a USB disk on qemu-xhci and an NVMe
disk. The guest asks for hot-plug on its console ("@@rle host unplug-usb"), which this script carries
out through QMP. Each test's outcome and output go to RESULTS/<Suite.Name>.txt (first line OK, FAILED
or SKIPPED), timings to RESULTS/summary.txt. Exit status: 0 the guest ran its tests, 1 it did not finish, 77 skipped
(QEMU missing), with one line saying why.
"""
import argparse
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

SKIP = 77
USB_SERIAL = "RLEUSB0001"
NVME_SERIAL = "RLENVME0001"
USB_DEVICE = {"driver": "usb-storage", "bus": "xhci.0", "drive": "usbblk", "id": "usbdisk", "serial": USB_SERIAL}


def make_disk(path, size_mb, partitioned):
    with open(path, "wb") as f:
        f.truncate(size_mb * 1024 * 1024)
        if partitioned:
            # One FAT32 (LBA) partition from sector 2048 to the end, in an MBR.
            start, count = 2048, size_mb * 2048 - 2048
            entry = struct.pack("<B3sB3sII", 0, b"\xff\xff\xff", 0x0C, b"\xff\xff\xff", start, count)
            f.seek(446)
            f.write(entry)
            f.seek(510)
            f.write(b"\x55\xaa")


class Qmp:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rw")
        self.file.readline()  # greeting
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {command}: {reply['error']}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--guest", required=True, help="folder with vmlinuz and initramfs.cpio")
    parser.add_argument("--results", required=True)
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("--args", default="", help="arguments for the guest test program")
    parser.add_argument("--target", help="the iSCSI target program that serves the virtual drive")
    options = parser.parse_args()

    results = options.results
    shutil.rmtree(results, ignore_errors=True)
    os.makedirs(results)

    def skip(reason):
        line = f"kernel tier skipped: {reason}"
        with open(os.path.join(results, "skipped"), "w") as f:
            f.write(line + "\n")
        print(line)
        return SKIP

    qemu = shutil.which(os.environ.get("RLE_QEMU", "qemu-system-x86_64"))
    if not qemu:
        return skip("no qemu-system-x86_64 (install qemu-system-x86)")
    kernel = os.path.join(options.guest, "vmlinuz")
    initrd = os.path.join(options.guest, "initramfs.cpio")
    if not (os.path.exists(kernel) and os.path.exists(initrd)):
        return skip(f"no guest in {options.guest}")

    work = os.path.join(results, "work")
    os.makedirs(work)
    usb_image, nvme_image = os.path.join(work, "usb.img"), os.path.join(work, "nvme.img")
    make_disk(usb_image, 64, True)
    make_disk(nvme_image, 16, False)
    qmp_path = os.path.join(work, "qmp.sock")

    append = "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init"
    if options.args:
        append += " rle.args=" + options.args
    command = [
        qemu, "-machine", "q35", "-accel", "tcg", "-m", "512", "-smp", "1", "-no-reboot",
        "-kernel", kernel, "-initrd", initrd, "-append", append,
        "-display", "none", "-monitor", "none", "-serial", "stdio", "-nodefaults",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-device", "qemu-xhci,id=xhci",
        "-blockdev", f"driver=file,filename={usb_image},node-name=usbblk",
        "-device", ",".join(f"{k}={v}" if k != "driver" else v for k, v in USB_DEVICE.items()),
        "-blockdev", f"driver=file,filename={nvme_image},node-name=nvmeblk",
        "-device", f"nvme,drive=nvmeblk,serial={NVME_SERIAL},id=nvmedisk",
    ]
    # The virtual drive, served by our iSCSI target and passed through to the guest on virtio-scsi.
    target = None
    if options.target:
        target = subprocess.Popen([options.target], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        m = re.match(r"@@target port (\d+)", target.stdout.readline())
        if not m:
            target.kill()
            print("the iSCSI target did not start")
            return 1
        iqn = "iqn.2026-01.test.registerle"
        command += [
            "-device", "virtio-scsi-pci,id=vscsi",
            "-blockdev", f"driver=iscsi,transport=tcp,portal=127.0.0.1:{m.group(1)},target={iqn}:vdrive,lun=0,"
                         f"initiator-name={iqn}:guest,node-name=vdrive",
            "-device", "scsi-block,bus=vscsi.0,drive=vdrive",
        ]
    started = time.monotonic()
    deadline = started + options.timeout
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace", bufsize=1)
    # A guest that hangs without a word is stopped all the same.
    watchdog = threading.Timer(options.timeout, process.kill)
    watchdog.start()
    console = open(os.path.join(results, "console.log"), "w")
    qmp = None
    tests, current, lines = {}, None, []
    marks, done_code, target_lines = {}, None, []
    try:
        for line in process.stdout:
            console.write(line)
            console.flush()
            text = line.rstrip("\r\n")
            if time.monotonic() > deadline:
                console.write("@@runner timeout\n")
                break
            m = re.match(r"@@rle (booted|ready) ([0-9.]+)", text)
            if m:
                marks[m.group(1)] = (float(m.group(2)), time.monotonic() - started)
                continue
            m = re.match(r"@@rle host (\S+)", text)
            if m:
                if qmp is None:
                    qmp = Qmp(qmp_path, deadline)
                request = m.group(1)
                if request == "unplug-usb":
                    qmp.execute("device_del", id=USB_DEVICE["id"])
                elif request == "replug-usb":
                    qmp.execute("device_add", **USB_DEVICE)
                else:
                    console.write(f"@@runner unknown request {request}\n")
                continue
            m = re.match(r"@@rle done (\d+) ([0-9.]+)", text)
            if m:
                done_code = int(m.group(1))
                marks["done"] = (float(m.group(2)), time.monotonic() - started)
                continue
            m = re.match(r"\[ RUN      \] (\S+)", text)
            if m:
                current, lines = m.group(1), [text]
                continue
            m = re.match(r"\[\s+(OK|FAILED|SKIPPED)\s+\] (\S+) \((\d+) ms\)", text)
            if m and current == m.group(2):
                lines.append(text)
                tests[current] = (m.group(1), int(m.group(3)))
                with open(os.path.join(results, current + ".txt"), "w") as f:
                    f.write(m.group(1) + "\n" + "\n".join(lines) + "\n")
                current = None
                continue
            if current:
                lines.append(text)
    finally:
        watchdog.cancel()
        try:
            process.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if target:
            target.stdin.close()
            for line in target.stdout:
                console.write(line)
                m = re.match(r"@@target (.*)", line.strip())
                if m:
                    target_lines.append(m.group(1))
            target.wait()
        console.close()
        shutil.rmtree(work, ignore_errors=True)

    wall = time.monotonic() - started
    with open(os.path.join(results, "summary.txt"), "w") as f:
        for name, (uptime, since_start) in marks.items():
            f.write(f"{name}: guest uptime {uptime:.2f} s, {since_start:.2f} s after QEMU started\n")
        for name, (outcome, ms) in tests.items():
            f.write(f"test {name}: {outcome} in {ms} ms\n")
        for line in target_lines:
            f.write(f"target: {line}\n")
        counts = dict(re.findall(r"opcode ([0-9A-F]{2}) (\d+)", "\n".join(target_lines)))
        frames = re.search(r"frames (\d+)", "\n".join(target_lines))
        if frames and int(frames.group(1)) > 0:
            trips = int(counts.get("E2", 0)) + int(counts.get("E3", 0))
            f.write(f"vendor CDBs per vendor command: {trips / int(frames.group(1)):.2f} "
                    f"({trips} SG_IO round trips for {frames.group(1)} commands)\n")
        f.write(f"wall: {wall:.2f} s, guest exit {done_code}\n")
    with open(os.path.join(results, "summary.txt")) as f:
        sys.stdout.write(f.read())
    if done_code is None:
        with open(os.path.join(results, "console.log")) as f:
            sys.stdout.write("".join(f.readlines()[-25:]))
        print(f"the guest did not finish; see {os.path.join(results, 'console.log')}")
        return 1
    # Failed tests fail their own ctest entries; this one fails only when the guest did not finish.
    failed = [n for n, (o, _) in tests.items() if o == "FAILED"]
    if done_code != 0 or failed:
        print(f"guest tests failed: {' '.join(failed) or 'exit ' + str(done_code)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
