// The report page's own style sheet and script, inline in every report.
// The script only adds: a stretch of the timeline, opened, gets its rows
// built from the page's data, and a link to a stretch opens it. The page
// reads without it.
#pragma once

namespace comdireta::report {

// Styles both the markup written into the page and the rows kPageScript builds later, so class
// names such as ex, wire, ph, ack, work, app, good, bad and fault have to stay the same in both.
// The faulty-only filter needs no script: #only-faulty:checked~table.ex hides the good rows, which
// works only while the checkbox stands before the table under the same parent. The text goes
// inline into HTML, where a closing style tag inside it would end the sheet early.
inline constexpr const char* kPageStyle = R"CSS(
:root{--ok:#1b7f3b;--bad:#b3261e;--ack:#8a8f98;--work:#d99a00;--app:#2f6fb3;--ink:#1d1d1f;--soft:#f4f5f7}
*{box-sizing:border-box}
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:var(--ink);margin:0 auto;max-width:1200px;padding:16px 24px}
h1{margin:0;font-size:24px}h2{font-size:18px;margin:24px 0 8px;border-bottom:1px solid #ddd}h3{font-size:15px}
.sub{margin:2px 0 12px;color:#555}
code,.cmd,.hex,.pic,.t{font-family:"DejaVu Sans Mono",Consolas,Menlo,monospace;font-size:12.5px}
.verdict{border:2px solid;border-radius:8px;padding:10px 16px}
.verdict.good{border-color:var(--ok);background:#eaf6ee}.verdict.bad{border-color:var(--bad);background:#fbeceb}.verdict.none{border-color:#999}
.verdict .big{font-size:20px;margin:4px 0}
.verdict .mark{font-weight:700;padding:0 8px;border-radius:4px;color:#fff}
.verdict.good .mark{background:var(--ok)}.verdict.bad .mark{background:var(--bad)}.verdict.none .mark{background:#777}
ul.faults{display:flex;flex-wrap:wrap;gap:6px 18px;padding:0;margin:6px 0;list-style:none}
.fault{white-space:nowrap;color:var(--bad)}
dl{display:grid;grid-template-columns:max-content minmax(0,1fr) max-content minmax(0,1fr);gap:2px 16px;margin:0}dd{overflow-wrap:anywhere}dt{color:#555}dd{margin:0}
table{border-collapse:collapse}th,td{padding:2px 6px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.wide{overflow-x:auto}table.timing td.cmd{max-width:22em;word-break:break-all}
table.timing td,table.timing th{border-bottom:1px solid #e3e3e3}table.timing thead th{background:var(--soft)}
.hist rect{fill:var(--work)}.hist line{stroke:#999}
.note{color:#555;font-size:12.5px}
svg.overview{display:block;background:var(--soft);border-radius:4px}
.okbar{fill:#8fc79f}.badbar{fill:var(--bad)}.slow{fill:#9aa0a6}.badmark{fill:var(--bad);font-size:11px;text-anchor:middle}
.axis{stroke:#666}.axis-labels{display:flex;justify-content:space-between;margin:0;color:#555;font-size:12px}
svg .ack{fill:var(--ack)}svg .work{fill:var(--work)}svg .app{fill:var(--app)}.badmark-r{fill:var(--bad)}.cut{font-size:11px;fill:#333}
.legend .sw{display:inline-block;width:14px;height:10px;margin:0 4px 0 12px;vertical-align:middle}
.sw.ack{background:var(--ack)}.sw.work{background:var(--work)}.sw.app{background:var(--app)}.sw.bad{background:var(--bad)}
details.bucket{border-top:1px solid #eee;padding:2px 0}details.bucket>summary{cursor:pointer}
svg.lane{display:block;background:var(--soft);margin:4px 0}
table.ex{width:100%}table.ex>tbody>tr>td{border-bottom:1px solid #eee}
table.ex tr.head th{background:var(--soft);padding:4px 6px}
table.ex td.res,table.ex td.n{white-space:nowrap}
table.ex tr.bad td.res{color:var(--bad);font-weight:600}table.ex tr.good td.res{color:var(--ok)}
table.wire{margin:4px 0 6px;background:#fafafa;border:1px solid #e5e5e5}table.wire td,table.wire th{font-size:12px}
td.cmd summary{cursor:pointer;word-break:break-all}
#only-faulty:checked~table.ex tr.good{display:none}
svg.ph{vertical-align:middle}
@media print{
 @page{margin:12mm}
 body{max-width:none;padding:0;font-size:10px}
 h1{font-size:18px}h2{font-size:13px;margin:10px 0 4px}h3{font-size:11px;margin:6px 0}
 .verdict{padding:4px 10px}.verdict .big{font-size:15px}
 code,.cmd,.hex,.pic,.t{font-size:9px}
 table.timing th,table.timing td{padding:1px 3px;font-size:9px}table.timing td.cmd{max-width:14em}
 svg.hist{width:70px;height:20px}
 #where .note,#timing .note,.legend{display:none}
 .note,.axis-labels{font-size:9px}
 table.ex th,table.ex td{font-size:9px;padding:1px 3px}svg.ph{width:90px}
 .wide{overflow:visible}
 *{-webkit-print-color-adjust:exact;print-color-adjust:exact}
 #where details,.buckets,#only-faulty,label[for=only-faulty]{display:none}
 #exchanges{break-before:page}
 table.ex tr{break-inside:avoid}
}
)CSS";

// Reads the JSON in #report-data and, when a bucket is opened, scans all exchanges for those whose
// e[0] matches its data-bucket. The script runs at once, so the data and the details elements must
// precede it in the page. Setting open from a link also fires toggle, so build is reached twice;
// the built table keeps the rows from being added again. Each details element that a link can
// target needs data-bucket and a .rows child. Trace text enters through textContent or text nodes,
// so it is never parsed as markup.
inline constexpr const char* kPageScript = R"JS(
(function(){
var node=document.getElementById('report-data');if(!node)return;
var D=JSON.parse(node.textContent),E=D.e,built={};
function el(tag,cls,text){var n=document.createElement(tag);if(cls)n.className=cls;if(text!=null)n.textContent=text;return n;}
function ms(v){if(v==null)return '\u2013';return v<10?v.toFixed(3):v<1000?v.toFixed(1):v.toFixed(0);}
function clock(t){t=((t%86400000)+86400000)%86400000;var h=Math.floor(t/3600000),m=Math.floor(t/60000)%60,s=Math.floor(t/1000)%60,u=Math.floor(t%1000);
 function p(x,n){x=String(x);while(x.length<n)x='0'+x;return x;}return p(h,2)+':'+p(m,2)+':'+p(s,2)+'.'+p(u,3);}
var NS='http://www.w3.org/2000/svg';
function rect(svg,cls,x0,x1,y,h){if(x1<=x0)return;var r=document.createElementNS(NS,'rect');r.setAttribute('class',cls);r.setAttribute('x',x0.toFixed(2));r.setAttribute('y',y);r.setAttribute('width',Math.max(x1-x0,0.3).toFixed(2));r.setAttribute('height',h);svg.appendChild(r);}
function hex(h){var out=[];for(var i=0;i<h.length;i+=2)out.push(h.substr(i,2));return out.join(' ');}
function pic(h){var out='';for(var i=0;i<h.length;i+=2){var b=parseInt(h.substr(i,2),16);
 out+=b<32?String.fromCharCode(0x2400+b):b===127?'\u2421':b<128?String.fromCharCode(b):b<160?'\uFFFD':String.fromCharCode(b);}return out;}
function phases(e){var w=160,k=w/D.scale,svg=document.createElementNS(NS,'svg');svg.setAttribute('class','ph');svg.setAttribute('width','168');svg.setAttribute('height','12');svg.setAttribute('viewBox','0 0 168 12');
 var xe=Math.min(w,e[10]*k),xa=e[11]!=null?Math.min(w,e[11]*k):xe,xr=e[12]!=null?Math.min(w,e[12]*k):xa;
 rect(svg,'ack',0,xa,2,8);rect(svg,'work',xa,xr,2,8);rect(svg,'app',xr,xe,2,8);if(e[7])rect(svg,'badmark-r',xe+1,xe+4,1,10);return svg;}
function row(e){var S=D.s,tr=el('tr',e[7]?'bad':'good');tr.appendChild(el('td','t',clock(e[1])));
 var td=el('td','cmd'),d=el('details'),s=el('summary');if(e[2]){s.appendChild(el('em',null,"printer's own frame"));}else{s.textContent=S[e[3]];}d.appendChild(s);
 var wt=el('table','wire'),hr=el('tr');['+ms','way','kind','hex','text'].forEach(function(h){hr.appendChild(el('th',null,h));});wt.appendChild(hr);
 var y=e[14];for(var i=0;i<y.length;i+=5){var r=el('tr'),h=D.h[y[i+4]];r.appendChild(el('td','n',ms(y[i+1])));r.appendChild(el('td',null,y[i]?'\u2192 printer':'\u2190 printer'));
  var kd=el('td',null,S[y[i+2]]);if(y[i+3]===0){kd.appendChild(document.createTextNode(' '));kd.appendChild(el('strong',null,'bad checksum'));}r.appendChild(kd);
  r.appendChild(el('td','hex',hex(h)));r.appendChild(el('td','pic',pic(h)));wt.appendChild(r);}
 d.appendChild(wt);td.appendChild(d);tr.appendChild(td);
 tr.appendChild(el('td',null,e[4]<0?'\u2013':S[e[4]]));
 tr.appendChild(el('td','res',(e[7]?'\u2717 ':(e[2]?'':'\u2713 '))+S[e[5]]));
 tr.appendChild(el('td',null,S[e[6]]===''?'\u2013':S[e[6]]));tr.appendChild(el('td','n',ms(e[8])));tr.appendChild(el('td','n',ms(e[9])));
 var wh=el('td','n',ms(e[10])+' ');wh.appendChild(phases(e));tr.appendChild(wh);
 var fl=el('td');D.f.forEach(function(f){if(e[13]&f[0]){fl.appendChild(el('span','fault',f[1]));fl.appendChild(document.createTextNode(' '));}});tr.appendChild(fl);return tr;}
function build(details){var b=+details.getAttribute('data-bucket');if(built[b])return;built[b]=1;
 var box=details.querySelector('.rows'),t=el('table','ex'),body=el('tbody');
 var head=el('tr');['time','command','expected','result','code','ACK ms','working ms','whole ms','flags'].forEach(function(h){head.appendChild(el('th',null,h));});
 var th=el('thead');th.appendChild(head);t.appendChild(th);
 for(var i=0;i<E.length;i++){if(E[i][0]===b)body.appendChild(row(E[i]));}
 t.appendChild(body);box.appendChild(t);}
var all=document.querySelectorAll('details.bucket');
for(var i=0;i<all.length;i++){all[i].addEventListener('toggle',function(ev){if(ev.target.open)build(ev.target);});}
function openTarget(){var id=location.hash.slice(1),t=id&&document.getElementById(id);if(t&&t.tagName==='DETAILS'){t.open=true;build(t);}}
window.addEventListener('hashchange',openTarget);openTarget();
})();
)JS";

}  // namespace comdireta::report
