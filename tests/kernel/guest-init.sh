#!/bin/busybox sh
# First process of the kernel tier's guest: loads the storage drivers, starts udev, formats and mounts the
# USB disk's partition, runs the guest tests and powers off. Lines starting "@@rle " are for the host.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
echo "@@rle booted $(cut -d' ' -f1 /proc/uptime)"

for m in $(cat /etc/modules.list); do modprobe "$m" || echo "@@rle note modprobe $m failed"; done
/lib/systemd/systemd-udevd --daemon
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle --timeout=60

usbpart=$(readlink -f "$(ls /dev/disk/by-id/usb-*-part1 2>/dev/null | head -n 1)")
if [ -n "$usbpart" ]; then
  mkdir -p /mnt/usb
  mkdosfs "$usbpart" 2>&1 | sed 's/^/@@rle note mkdosfs: /'
  mount -t vfat "$usbpart" /mnt/usb || { echo "@@rle note cannot mount $usbpart"; dmesg | tail -n 5; }
fi
echo "@@rle ready $(cut -d' ' -f1 /proc/uptime)"

args=$(sed -n 's/.*rle\.args=\([^ ]*\).*/\1/p' /proc/cmdline)
/bin/guest-tests --gtest_color=no $args
echo "@@rle done $? $(cut -d' ' -f1 /proc/uptime)"
sync
poweroff -f
