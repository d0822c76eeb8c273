#!/usr/bin/env bash
# Generates the demo's game store, as a game's operators would publish it:
#   STORE/client/...               a client of about 300 files (two large ones), with the demo
#                                  client program as runtime/LorvDemo.exe
#   STORE/updater/index.json       its manifest, written by lorv-manifest
#   STORE/updater/index.json.sig   its signature, by the demo's store key
#   STORE/api/updater/news.json    a news feed with patch, news and event items
#   STORE/news/*.png|jpg|webp      the feed's images
# Usage: demo_store.sh BUILD_DIR STORE_DIR BASE_URL [CLIENT]
#   BASE_URL: where STORE_DIR is served; CLIENT: the demo client program to publish (default:
#   BUILD_DIR/bin/lorv_demo_client; the Windows tests publish the Windows one)
# The same bytes on every run: file contents come from a keyed AES-CTR stream, sizes from a
# fixed sequence. The client's data is kept from an earlier run of this same script; the
# demo client program, the manifest, the feed and the images are made anew every time.
# The demo's store key is made once, in BUILD_DIR/demo-store-key.pem (never in the
# repository); demo_store_key.sh prints its public key, for the demo launcher's settings.
set -euo pipefail
build_dir=$(realpath "$1")
store=$2
base_url=${3%/}
client_program=${4:-$build_dir/bin/lorv_demo_client}

if ! convert -list format 2>/dev/null | grep -Eq '^ *WEBP\*? +WEBP +rw'; then
    echo "demo_store: ImageMagick's convert cannot write WebP here (libwebp delegate missing)" >&2
    exit 1
fi

client=$store/client
stamp=$store/.client-stamp
this_script=$(md5sum <"${BASH_SOURCE[0]}")
if [ "$(cat "$stamp" 2>/dev/null)" != "$this_script" ]; then
    rm -rf "$client" "$stamp"
fi
rm -rf "$store/updater" "$store/api" "$store/news"
mkdir -p "$client" "$store/updater" "$store/api/updater" "$store/news"

# ---- the client ----
# One endless deterministic byte stream on descriptor 3; each file takes the next SIZE bytes.
seed=20261214
next_size() {  # a size from $1 to $2 bytes
    seed=$(((seed * 1103515245 + 12345) % 2147483648))
    size=$(($1 + seed % ($2 - $1 + 1)))
}
blob() {  # blob PATH SIZE; the folder exists
    head -c "$2" <&3 >"$client/$1"
}
blobs() {  # blobs PATTERN COUNT MIN MAX, PATTERN with one %03d
    local i
    mkdir -p "$client/${1%/*}"
    for ((i = 1; i <= $2; i++)); do
        next_size "$3" "$4"
        # shellcheck disable=SC2059
        blob "$(printf "$1" "$i")" "$size"
    done
}

if [ ! -f "$stamp" ]; then
    exec 3< <(openssl enc -aes-128-ctr -K 4c6f72764f6e6c696e6544656d6f2121 -iv 0 -in /dev/zero 2>/dev/null)
    mkdir -p "$client/runtime" "$client/data/música"
    cat >"$client/runtime/LorvDemo.cfg" <<'CFG'
[client]
server = 127.0.0.1
language = pt-BR
CFG
    blobs runtime/plugins/plugin_%03d.dat 8 20000 200000
    blobs data/maps/map_%03d.dat 120 4096 49152
    blobs data/textures/tex_%03d.dds 90 16384 163840
    blobs data/sound/sfx_%03d.ogg 60 8192 98304
    blob "data/música/tema_principal.ogg" 524288
    blob data/world_01.pak $((96 * 1024 * 1024))
    blob data/world_02.pak $((64 * 1024 * 1024))
    exec 3<&-
    mkdir -p "$client/config" "$client/data/cache"
    : >"$client/data/cache/.keep"
    printf '[video]\nwidth = 1280\nheight = 720\nvsync = on\n' >"$client/config/graphics.ini"
    printf '[keys]\nattack = Space\ninventory = I\nmap = M\n' >"$client/config/keys.ini"
    printf '[client]\nversion = 2.1.0\nchannel = demo\n' >"$client/config/client.ini"
    for lang in pt-BR en-US es-ES; do
        mkdir -p "$client/localization/$lang"
        for i in $(seq 1 40); do echo "STR_$i = $lang text $i"; done >"$client/localization/$lang/strings.txt"
    done

    echo "$this_script" >"$stamp"
fi
mkdir -p "$client/runtime"
install -m 755 "$client_program" "$client/runtime/LorvDemo.exe"

key=$build_dir/demo-store-key.pem
# Another run may be making it at the same moment: lorv-manifest never writes over a key file.
[ -f "$key" ] || "$build_dir/bin/lorv-manifest" --keygen "$key" >/dev/null 2>&1 || [ -f "$key" ]
"$build_dir/bin/lorv-manifest" -q --url "$base_url/client/" --sign "$key" \
    --output "$store/updater/index.json" "$client"

# ---- the news ----
img=$store/news
common=(-strip -define "png:exclude-chunks=date,time")
convert -size 640x260 gradient:'#6b5224'-'#120e08' \
    -fill none -stroke '#c5a059' -strokewidth 10 -draw 'circle 320,130 320,40' \
    -stroke '#fff0c0' -strokewidth 4 -draw 'line 300,80 300,180' -draw 'line 300,180 360,180' \
    "${common[@]}" "$img/patch_forja.png"
convert -seed 11 -size 640x260 plasma:fractal -blur 0x4 -modulate 100,0 -auto-level \
    \( -size 1x256 gradient:'#2a0d08'-'#e0a050' \) -clut -quality 85 "${common[@]}" "$img/evento_torneio.jpg"
convert -size 640x260 radial-gradient:'#2f5d7a'-'#0b0d12' \
    -fill '#c5a059' -draw 'polygon 80,210 200,90 300,170 400,60 560,210' "${common[@]}" -quality 80 \
    "$img/noticia_servidor.webp"
convert -size 640x200 gradient:'#1d3b1d'-'#0a0f0a' -fill '#4caf50' -draw 'rectangle 60,90 580,110' \
    "${common[@]}" "$img/hotfix.png"
convert -seed 5 -size 640x240 plasma:fractal -blur 0x4 -modulate 100,0 -auto-level \
    \( -size 1x256 gradient:'#0b1020'-'#7090c0' \) -clut -quality 85 "${common[@]}" "$img/manutencao.jpg"
convert -size 640x240 gradient:'#40203a'-'#0d0a0c' -fill none -stroke '#e0a040' -strokewidth 8 \
    -draw 'ellipse 320,120 200,70 0,360' "${common[@]}" -quality 80 "$img/evento_dragao.webp"

# Several envelopes and key names are accepted; the feed uses a few of them on purpose.
cat >"$store/api/updater/news.json" <<JSON
{"news": [
  {"title": "Patch 2.1.0: A Forja de Lorv", "type": "patch", "date": "2026-12-12T18:00:00Z",
   "body": "Novo sistema de forja com 40 receitas, reequilíbrio das classes de suporte e o mapa Vale de Cinzas.",
   "image": "$base_url/news/patch_forja.png"},
  {"titulo": "Torneio de Inverno", "tipo": "evento", "data": "2026-12-11",
   "conteudo": "Inscrições abertas até sexta. Premiação em ouro e montarias exclusivas para o top 3.",
   "imagem": "$base_url/news/evento_torneio.jpg"},
  {"title": "Servidor Brasil aberto", "category": "noticia", "date": "2026-12-10 09:30:00",
   "description": "O novo servidor em São Paulo já está disponível, com latência menor para toda a América do Sul.",
   "thumbnail": "$base_url/news/noticia_servidor.webp"},
  {"subject": "Hotfix 2.0.9", "kind": "fix", "published_at": "2026-12-08T12:00:00Z",
   "message": "Corrige a queda ao abrir o inventário durante o teletransporte.", "img": "$base_url/news/hotfix.png"},
  {"title": "Manutenção programada", "type": "aviso", "date": "2026-12-07",
   "body": "Quinta-feira das 04:00 às 06:00 (horário de Brasília). O launcher avisa quando terminar.",
   "cover": "$base_url/news/manutencao.jpg"},
  {"heading": "Caçada ao Dragão Ancestral", "type": "events", "date": "2026-12-06",
   "body": "Durante o fim de semana, o dragão aparece a cada duas horas no Pico Gelado.",
   "image": "$base_url/news/evento_dragao.webp"},
  {"title": "Atualização de desempenho", "tipo": "Atualização", "date": "2026-12-03",
   "body": "Carregamento de mapas até 30% mais rápido e menos uso de memória em placas integradas."},
  {"title": "Novo site da comunidade", "type": "news", "date": "2026-12-01",
   "body": "Guias, fórum e o ranking semanal agora estão em um só lugar."},
  {"title": "Dobro de experiência", "type": "event", "date": "2026-11-28",
   "body": "Todo o servidor ganha experiência em dobro até domingo à meia-noite."}
]}
JSON
echo "demo_store: $(find "$client" -type f | wc -l) client files, $(du -sh "$client" | cut -f1), feed and images in $store"
