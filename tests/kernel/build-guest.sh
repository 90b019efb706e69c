#!/usr/bin/env bash
# Builds the guest of the kernel tier into OUT: Debian's own kernel (vmlinuz) and an initramfs with busybox,
# Debian's udev with the package's udev rule, the storage modules, the guest test program and the drive
# helper (where the package puts it) with the shared libraries they load.
# The archive stays uncompressed: unpacking it is quicker for an emulated CPU than decompressing it.
# The kernel pieces are fetched once and cached in OUT/cache; the initramfs is remade when one of its
# inputs is newer. Exits 77 with one line on standard error when something it needs is missing.
# Usage: build-guest.sh OUT GUEST_PROGRAM HELPER
set -euo pipefail
out=$1
program=$2
helper=$3
here=$(dirname "$0")
rule=$here/../../packaging/linux/70-registerle.rules
cache=$out/cache

skip() { echo "kernel tier skipped: $*" >&2; exit 77; }

busybox=/bin/busybox
# grep reads the whole list: with -q it could quit first, and busybox's SIGPIPE would fail the pipeline.
[ -x "$busybox" ] && "$busybox" --list | grep -x mkdosfs >/dev/null || skip "no static busybox (install busybox-static)"
[ -x "$program" ] || { echo "build-guest: no guest program $program" >&2; exit 1; }
[ -x "$helper" ] || { echo "build-guest: no drive helper $helper" >&2; exit 1; }
mkdir -p "$cache"

# Modules the guest loads, in this order (modprobe pulls their dependencies).
modules=(virtio_pci xhci-pci usb-storage uas sd_mod sg nvme virtio_scsi vfat nls_cp437 nls_ascii)

if [ "$(cat "$cache/ready" 2>/dev/null)" != "${modules[*]}" ]; then
  rm -rf "$cache"/*
  kernel_pkg() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
  kernel_pkg=$(kernel_pkg)
  # Package lists that were never fetched (or were cleaned) know no kernel: fetch them once.
  if [ -z "$kernel_pkg" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >/dev/null 2>&1 || true
    kernel_pkg=$(kernel_pkg)
  fi
  [ -n "$kernel_pkg" ] || skip "apt knows no linux-image-amd64 (run apt-get update)"
  (cd "$cache" && apt-get download -q -o APT::Sandbox::User=root "$kernel_pkg" udev libsystemd-shared >/dev/null) ||
    skip "apt-get download of $kernel_pkg, udev and libsystemd-shared failed"
  mkdir -p "$cache/full" "$cache/root"
  dpkg-deb --fsys-tarfile "$cache/$kernel_pkg"_*.deb |
    tar -x -C "$cache/full" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/*' \
      './lib/modules/*/kernel/fs/*' './lib/modules/*/kernel/lib/*' './lib/modules/*/kernel/crypto/*' \
      './lib/modules/*/kernel/arch/*' './lib/modules/*/kernel/block/*' './lib/modules/*/modules.order' './lib/modules/*/modules.builtin*'
  version=$(ls "$cache/full/lib/modules")
  cp "$cache/full/boot/vmlinuz-$version" "$cache/vmlinuz"
  # The package ships no modules.dep; busybox's depmod writes one.
  "$busybox" depmod -b "$cache/full" "$version"
  # The closure of the wanted modules, copied into the guest tree.
  dep="$cache/full/lib/modules/$version/modules.dep"
  declare -A keep=()
  for m in "${modules[@]}"; do
    line=$(grep -E "/${m}\.ko:" "$dep") || { echo "build-guest: module $m not in $kernel_pkg" >&2; exit 1; }
    for f in ${line%%:*} ${line#*:}; do keep[$f]=1; done
  done
  for f in "${!keep[@]}"; do
    install -D -m 0644 "$cache/full/lib/modules/$version/$f" "$cache/root/lib/modules/$version/$f"
  done
  cp "$cache/full/lib/modules/$version"/modules.{order,builtin,builtin.modinfo} "$cache/root/lib/modules/$version/"
  "$busybox" depmod -b "$cache/root" "$version"
  rm -rf "$cache/full" "$cache/$kernel_pkg"_*.deb
  # udev: the daemon is udevadm under another name; its rules for disks; its private library.
  for pkg in udev libsystemd-shared; do dpkg-deb -x "$cache/$pkg"_*.deb "$cache/$pkg" && rm "$cache/$pkg"_*.deb; done
  install -D -m 0755 "$cache/udev/bin/udevadm" "$cache/root/bin/udevadm"
  mkdir -p "$cache/root/lib/systemd" "$cache/root/lib/udev/rules.d"
  ln -sf /bin/udevadm "$cache/root/lib/systemd/systemd-udevd"
  for r in 50-udev-default 60-block 60-persistent-storage 80-drivers; do
    cp "$cache/udev/lib/udev/rules.d/$r.rules" "$cache/root/lib/udev/rules.d/"
  done
  cp -a "$cache/udev/lib/udev/"{scsi_id,ata_id} "$cache/root/lib/udev/" 2>/dev/null || true
  echo "$version" > "$cache/version"
  echo "${modules[*]}" > "$cache/ready"
fi

initramfs=$out/initramfs.cpio
fresh=1
for input in "$program" "$helper" "$rule" "$0" "$here/guest-init.sh"; do
  [ -f "$initramfs" ] && [ "$initramfs" -nt "$input" ] || fresh=0
done
[ $fresh -eq 1 ] && exit 0

stage=$out/stage
rm -rf "$stage"
cp -a "$cache/root" "$stage"
mkdir -p "$stage"/{bin,sbin,dev,proc,sys,run,tmp,mnt,etc}
cp "$busybox" "$stage/bin/busybox"
install -m 0755 "$here/guest-init.sh" "$stage/init"
install -m 0755 "$program" "$stage/bin/guest-tests"
# As the package installs them; the guest tests give the helper its capability (no setcap here).
install -D -m 0755 "$helper" "$stage/usr/libexec/registerle/registerle-helper"
install -m 0644 "$rule" "$stage/lib/udev/rules.d/"
printf '%s\n' "${modules[@]}" > "$stage/etc/modules.list"
printf '%s\n' "root:x:0:0:root:/:/bin/sh" "nobody:x:65534:65534:nobody:/:/bin/false" > "$stage/etc/passwd"
printf '%s\n' "root:x:0:" "disk:x:6:" "registerle:x:990:" "nogroup:x:65534:" > "$stage/etc/group"

# The shared libraries of the program and of udev, from this machine (udev's own from its package).
libpath="$cache/libsystemd-shared/usr/lib/x86_64-linux-gnu/systemd"
for exe in "$stage/bin/guest-tests" "$stage/bin/udevadm" "$stage/usr/libexec/registerle/registerle-helper"; do
  LD_LIBRARY_PATH="$libpath" ldd "$exe" | awk '/=> \// {print $1, $3} /^\t\/lib/ {print $1, $1}' |
  while read -r soname path; do
    case "$path" in
      "$libpath"/*) dest=/usr/lib/x86_64-linux-gnu/systemd/$(basename "$path") ;;
      /*) dest=$path ;;
    esac
    [ -e "$stage$dest" ] || install -D -m 0755 "$(readlink -f "$path")" "$stage$dest"
  done
done

(cd "$stage" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc 2>/dev/null) > "$initramfs.tmp"
mv "$initramfs.tmp" "$initramfs"
cp "$cache/vmlinuz" "$out/vmlinuz"
rm -rf "$stage"
