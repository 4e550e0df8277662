// The exporter a Go user would write instead, for side-by-side benchmarks
// only: client_golang serving the counters of a monitor file. It maps the
// file read-only, walks its entries once, and at every scrape reads each
// value and hands client_golang one constant metric per family (the same
// names and types as the exporter's); promhttp writes the text and
// compresses it when the client accepts gzip.
//
//	go_peer -listen 127.0.0.1:PORT monfile.mem
package main

import (
	"encoding/binary"
	"flag"
	"log"
	"net/http"
	"os"
	"strings"
	"sync/atomic"
	"syscall"
	"unsafe"

	"github.com/prometheus/client_golang/prometheus"
	"github.com/prometheus/client_golang/prometheus/promhttp"
)

type item struct {
	desc    *prometheus.Desc
	maxDesc *prometheus.Desc // nil unless a value-and-max entry
	kind    prometheus.ValueType
	value   *int64
	max     *int64
}

type collector struct{ items []item }

func (c *collector) Describe(ch chan<- *prometheus.Desc) {
	prometheus.DescribeByCollect(c, ch)
}

func (c *collector) Collect(ch chan<- prometheus.Metric) {
	for _, it := range c.items {
		if it.maxDesc != nil {
			ch <- prometheus.MustNewConstMetric(it.maxDesc, prometheus.CounterValue,
				float64(atomic.LoadInt64(it.max)))
		}
		ch <- prometheus.MustNewConstMetric(it.desc, it.kind,
			float64(atomic.LoadInt64(it.value)))
	}
}

func familyName(name string) string {
	var b strings.Builder
	b.WriteString("viz_")
	for i := 0; i < len(name); i++ {
		c := name[i]
		if (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' {
			b.WriteByte(c)
		} else {
			b.WriteByte('_')
		}
	}
	return b.String()
}

func walk(data []byte) []item {
	var items []item
	seen := map[string]bool{}
	at := 0
	for at+8 <= len(data) {
		typ := int32(binary.LittleEndian.Uint32(data[at:]))
		flags := int32(binary.LittleEndian.Uint32(data[at+4:]))
		if typ < 1 {
			break
		}
		if typ == 1 {
			at += 8
			continue
		}
		end := at + 8
		for end < len(data) && data[end] != 0 {
			end++
		}
		name := string(data[at+8 : end])
		dataAt := at + 8 + ((len(name) + 8) &^ 7)
		size := 8
		if typ == 3 {
			size = 16
		}
		if dataAt+size > len(data) {
			break
		}
		if flags&1 == 0 {
			it := item{kind: prometheus.GaugeValue,
				value: (*int64)(unsafe.Pointer(&data[dataAt]))}
			if flags&2 != 0 {
				it.kind = prometheus.CounterValue
			}
			family := familyName(name)
			if typ == 3 && !seen[family+"_max"] {
				it.max = (*int64)(unsafe.Pointer(&data[dataAt+8]))
				it.maxDesc = prometheus.NewDesc(family+"_max", "", nil, nil)
				seen[family+"_max"] = true
			}
			if !seen[family] {
				it.desc = prometheus.NewDesc(family, "", nil, nil)
				seen[family] = true
				items = append(items, it)
			}
		}
		at = dataAt + size
	}
	return items
}

func main() {
	listen := flag.String("listen", "127.0.0.1:8081", "address")
	flag.Parse()
	f, err := os.Open(flag.Arg(0))
	if err != nil {
		log.Fatal(err)
	}
	st, _ := f.Stat()
	data, err := syscall.Mmap(int(f.Fd()), 0, int(st.Size()), syscall.PROT_READ, syscall.MAP_SHARED)
	if err != nil {
		log.Fatal(err)
	}
	registry := prometheus.NewRegistry()
	registry.MustRegister(&collector{items: walk(data)})
	registry.MustRegister(prometheus.NewProcessCollector(prometheus.ProcessCollectorOpts{}))
	registry.MustRegister(prometheus.NewGoCollector())
	http.Handle("/metrics", promhttp.HandlerFor(registry, promhttp.HandlerOpts{}))
	log.Fatal(http.ListenAndServe(*listen, nil))
}
