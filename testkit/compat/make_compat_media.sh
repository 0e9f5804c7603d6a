#!/usr/bin/env bash
# make_compat_media.sh DIR: writes the stream shapes of the compatibility
# suite into DIR with the ffmpeg command-line tool, as
# testkit/compat/CompatMedia.hpp describes them. Run by the build (a few
# seconds); the files go into the build tree, never into the sources.
#
# Every shape is 8 s of ffmpeg's test pattern (testsrc2) and a 440 Hz tone,
# H.264 and AAC, in 2 s segments that each start with a key frame:
#
#   ts/       MPEG-TS on demand: master.m3u8, index.m3u8, seg0.ts ... seg3.ts
#   cmaf/     fMP4: two video variants (hi 320x180, lo 160x90, no audio), a
#             separate audio rendition (audio/) and WebVTT subtitles (subs/,
#             written here: ffmpeg 5.1's HLS muxer cannot put a subtitle
#             group beside fMP4 variants)
#   range/    byte ranges of one file: master.m3u8, index.m3u8, index.ts
#   aes/      AES-128, two variants: rel/ names its key relatively
#             ("../key.bin"), abs/ absolutely, as "{{BASE}}/aes/key.bin":
#             the origin puts in its own URL (and the prefix it serves that
#             playlist under) when it serves the playlist
#   live/     the segments of ts/ and no playlist: the origin writes a
#             sliding window over them as the run goes on
#   stamp     written last, once all of it is there
set -euo pipefail

dir=${1:?usage: make_compat_media.sh DIR}
ffmpeg=${FFMPEG:-ffmpeg}
if ! command -v "$ffmpeg" >/dev/null; then
  echo "make_compat_media.sh: no ffmpeg (scripts/bootstrap installs it)" >&2
  exit 1
fi

rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

seconds=8
source=(-f lavfi -i "testsrc2=size=320x180:rate=25:duration=$seconds"
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds")
# A key frame exactly every 2 s (50 frames), none elsewhere.
video=(-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p
  -b:v 300k)
audio=(-c:a aac -b:a 64k)
hls=(-f hls -hls_time 2 -hls_playlist_type vod)
run() { "$ffmpeg" -nostdin -hide_banner -loglevel error -y "$@"; }

master() {  # master(): one variant of 320x180, index.m3u8 beside it
  printf '#EXTM3U\n#EXT-X-VERSION:4\n'
  printf '#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=320x180,CODECS="avc1.42c00d,mp4a.40.2"\n'
  printf 'index.m3u8\n'
}

# (a) MPEG-TS on demand.
mkdir ts
run "${source[@]}" "${video[@]}" "${audio[@]}" "${hls[@]}" \
  -hls_segment_filename ts/seg%d.ts ts/index.m3u8
master >ts/master.m3u8

# (b) CMAF: two video variants and a separate audio rendition in one run.
mkdir cmaf
run "${source[@]}" -map 0:v -map 0:v -map 1:a "${video[@]}" -s:v:1 160x90 -b:v:1 100k \
  "${audio[@]}" "${hls[@]}" -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 \
  -var_stream_map "v:0,name:hi v:1,name:lo a:0,name:audio" \
  -hls_segment_filename 'cmaf/%v/seg%d.m4s' 'cmaf/%v/index.m3u8'
mkdir cmaf/subs
{
  printf '#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n'
  printf '#EXT-X-PLAYLIST-TYPE:VOD\n'
  for n in 0 1 2 3; do
    printf '#EXTINF:2.000000,\nseg%d.vtt\n' "$n"
    printf 'WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n00:00:%02d.000 --> 00:00:%02d.500\nCue %d\n' \
      $((2 * n)) $((2 * n + 1)) "$n" >"cmaf/subs/seg$n.vtt"
  done
  printf '#EXT-X-ENDLIST\n'
} >cmaf/subs/index.m3u8
cat >cmaf/master.m3u8 <<'EOF'
#EXTM3U
#EXT-X-VERSION:7
#EXT-X-INDEPENDENT-SEGMENTS
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="audio/index.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",DEFAULT=NO,AUTOSELECT=YES,URI="subs/index.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180,CODECS="avc1.42c00d,mp4a.40.2",AUDIO="aud",SUBTITLES="subs"
hi/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x90,CODECS="avc1.42c00c,mp4a.40.2",AUDIO="aud",SUBTITLES="subs"
lo/index.m3u8
EOF

# (c) Byte ranges of one file.
mkdir range
run "${source[@]}" "${video[@]}" "${audio[@]}" "${hls[@]}" -hls_flags single_file \
  range/index.m3u8
master >range/master.m3u8

# (d) AES-128, one key for both variants, told apart by how they name it.
mkdir aes aes/rel aes/abs
printf '0123456789abcdef' >aes/key.bin
printf '../key.bin\naes/key.bin\n' >aes/rel.keyinfo
printf '{{BASE}}/aes/key.bin\naes/key.bin\n' >aes/abs.keyinfo
run "${source[@]}" "${video[@]}" "${audio[@]}" "${hls[@]}" -hls_key_info_file aes/rel.keyinfo \
  -hls_segment_filename aes/rel/seg%d.ts aes/rel/index.m3u8
run "${source[@]}" "${video[@]}" -s 160x90 -b:v 100k "${audio[@]}" "${hls[@]}" \
  -hls_key_info_file aes/abs.keyinfo -hls_segment_filename aes/abs/seg%d.ts aes/abs/index.m3u8
rm aes/rel.keyinfo aes/abs.keyinfo
cat >aes/master.m3u8 <<'EOF'
#EXTM3U
#EXT-X-VERSION:4
#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=320x180,CODECS="avc1.42c00d,mp4a.40.2"
rel/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x90,CODECS="avc1.42c00c,mp4a.40.2"
abs/index.m3u8
EOF

# (e) Live: the on-demand segments, windowed by the origin.
mkdir live
cp ts/seg*.ts live/

# Every segment must be there, and every key URI as described.
for file in ts/seg3.ts cmaf/hi/seg3.m4s cmaf/lo/init_1.mp4 cmaf/audio/index.m3u8 range/index.ts \
  aes/rel/seg3.ts aes/abs/seg3.ts live/seg3.ts; do
  [[ -s $file ]] || { echo "make_compat_media.sh: $file is missing" >&2; exit 1; }
done
grep -q 'URI="../key.bin"' aes/rel/index.m3u8
grep -q 'URI="{{BASE}}/aes/key.bin"' aes/abs/index.m3u8
touch stamp
