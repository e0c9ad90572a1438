#!/bin/sh
# Start, stop and memory of the provider process, side by side with a minimal go-plugin Go plugin
# server built here from Debian's go-plugin package (a yardstick only, never shipped).
#
#   scripts/bench_start.sh [-n RUNS] [-build DIR] [-provider PATH] [-no-tls]
#
# Builds the provider and bench/start_driver.cpp in DIR (default: build), builds the Go peer in a
# temporary GOPATH (GO111MODULE=off over /usr/share/gocode, offline), then lets the driver start both
# RUNS times each, interleaved, as Terraform does (AutoMTLS), and prints the medians of: start to the
# handshake line, Shutdown to process exit, and VmRSS/VmHWM after GetProviderSchema.
# Installs golang-go and the go-plugin package (with the gRPC packages it needs) through apt when missing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
runs=50
build="$root/build"
provider=""
tls=""
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -build) build=$2; shift 2 ;;
    -provider) provider=$2; shift 2 ;;
    -no-tls) tls=-no-tls; shift ;;
    *) echo "usage: $0 [-n RUNS] [-build DIR] [-provider PATH] [-no-tls]" >&2; exit 2 ;;
  esac
done

# Debian's go-plugin package does not declare the gRPC and protobuf packages its gRPC side imports.
gopkgs="golang-go golang-github-hashicorp-go-plugin-dev golang-google-grpc-dev golang-github-golang-protobuf-1-3-dev
golang-golang-x-net-dev"
missing=""
for p in $gopkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing" >&2
  if [ "$(id -u)" = 0 ]; then sudo=""; else sudo=sudo; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >&2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" -j2 --target zerv_start_driver terraform-provider-zerv >&2
[ -n "$provider" ] || provider="$build/terraform-provider-zerv"

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-start-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/src/gopeer"
cat > "$work/src/gopeer/main.go" <<'EOF'
// A minimal go-plugin gRPC plugin server: the handshake, health, controller, stdio and broker services
// of go-plugin, and an answer (an empty message) for every other call, GetProviderSchema among them.
package main

import (
	"context"
	"net/rpc"

	"github.com/golang/protobuf/ptypes/empty"
	"github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"
)

type provider struct{}

func (provider) Server(*plugin.MuxBroker) (interface{}, error)                { return nil, nil }
func (provider) Client(*plugin.MuxBroker, *rpc.Client) (interface{}, error)   { return nil, nil }
func (provider) GRPCServer(*plugin.GRPCBroker, *grpc.Server) error             { return nil }
func (provider) GRPCClient(context.Context, *plugin.GRPCBroker, *grpc.ClientConn) (interface{}, error) {
	return nil, nil
}

func answerEmpty(_ interface{}, stream grpc.ServerStream) error {
	var in empty.Empty
	if err := stream.RecvMsg(&in); err != nil {
		return err
	}
	return stream.SendMsg(&empty.Empty{})
}

func main() {
	plugin.Serve(&plugin.ServeConfig{
		HandshakeConfig: plugin.HandshakeConfig{
			ProtocolVersion:  6,
			MagicCookieKey:   "TF_PLUGIN_MAGIC_COOKIE",
			MagicCookieValue: "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2",
		},
		Plugins: plugin.PluginSet{"provider": provider{}},
		GRPCServer: func(opts []grpc.ServerOption) *grpc.Server {
			return grpc.NewServer(append(opts, grpc.UnknownServiceHandler(answerEmpty))...)
		},
	})
}
EOF
(cd "$work" && env GOPATH="$work:/usr/share/gocode" GO111MODULE=off GOFLAGS= GOPROXY=off GOCACHE="$work/cache" \
  go build -o "$work/go-plugin-peer" gopeer) >&2

echo "machine: $(nproc) cores, $(uname -r); provider: $provider ($(readelf -d "$provider" | grep -c NEEDED || true) NEEDED entries)"
echo "go: $(go version | cut -d' ' -f3), go-plugin $(dpkg-query -W -f='${Version}' golang-github-hashicorp-go-plugin-dev)"
"$build/bench/zerv_start_driver" -n "$runs" $tls ours="$provider" go="$work/go-plugin-peer"
