import{n as e,t}from"./render-56ltUEkw.js";import{$t as n,Mn as r,Nn as i,an as a,cn as o,fn as s,in as c,lr as l,on as u,rn as d,sn as f,wr as p}from"./index-4VQ4DcDh.js";var m=e=>e.replace(/[&<>"]/g,e=>({"&":`&amp;`,"<":`&lt;`,">":`&gt;`,'"':`&quot;`})[e]),h=e=>e.split(`/`).map(encodeURIComponent).join(`/`);function g(e){if(!e.startsWith(`asset://localhost/`))return null;try{return decodeURIComponent(e.slice(17))}catch{return null}}function _(e,t,n){let r=t.slice(0,t.lastIndexOf(`/`)),i=t.slice(r.length+1).replace(/\.html?$/i,``),a=[],s=new Set;for(let t of new Set(e)){let e=g(t);if(e){if(n){let n=e.slice(e.lastIndexOf(`/`)+1),o=`${i} - ${n}`;for(let e=2;s.has(o.toLowerCase());e++)o=`${i} - ${e} ${n}`;s.add(o.toLowerCase()),a.push({src:t,file:e,href:encodeURIComponent(o),copyTo:`${r}/${o}`})}else a.push({src:t,file:e,href:h(o(r.replace(/^\/+/,``),e.replace(/^\/+/,``))),copyTo:null})}}return a}function v(e,t){let n=e;for(let e of t)n=n.split(`src="${e.src}"`).join(`src="${e.href}"`);return n}var y=`
body { margin: 0; background: #fff; color: #22211f; font: 16px/1.7 "Inter", "Noto Sans", "DejaVu Sans", system-ui, sans-serif; }
main { max-width: 760px; margin: 0 auto; padding: 40px 24px 80px; }
h1, h2, h3 { line-height: 1.3; letter-spacing: -0.012em; }
a { color: #4a62b8; }
img { max-width: 100%; border-radius: 6px; }
code { font: 0.88em "JetBrains Mono", "DejaVu Sans Mono", monospace; background: rgba(40, 36, 30, 0.05); padding: 0.1em 0.3em; border-radius: 4px; }
pre { background: rgba(40, 36, 30, 0.05); padding: 12px 14px; border-radius: 6px; overflow: auto; }
pre code { background: none; padding: 0; }
blockquote { border-left: 3px solid #d3d0c9; margin-left: 0; padding-left: 14px; color: #55524c; }
table { border-collapse: collapse; }
td, th { border: 1px solid #e4e2dd; padding: 4px 10px; }
li:has(> input[type="checkbox"]) { list-style: none; margin-left: -1.3em; }
@media (prefers-color-scheme: dark) {
  body { background: #1c1c1e; color: #e6e4df; }
  a { color: #8ea2f0; }
  code, pre { background: rgba(255, 255, 255, 0.06); }
  blockquote { border-color: #444448; color: #b9b6af; }
  td, th { border-color: #333336; }
}`,b=new e({html:!0,linkify:!0,typographer:!1});function x(e){let n=i.value.get(e);return t(b,r(e),n?.path??``)}var S=e=>[...e.matchAll(/<img\b[^>]*\bsrc="([^"]+)"/g)].map(e=>e[1].replace(/&amp;/g,`&`));function C(e){return new Promise((t,n)=>{let r=new Image;r.crossOrigin=`anonymous`,r.onload=()=>{try{let n=document.createElement(`canvas`);n.width=r.naturalWidth,n.height=r.naturalHeight,n.getContext(`2d`).drawImage(r,0,0);let i=/\.jpe?g$/i.test(e.file),a=n.toDataURL(i?`image/jpeg`:`image/png`,.95);t(a.slice(a.indexOf(`,`)+1))}catch(e){n(e)}},r.onerror=()=>n(Error(`the image ${e.file} could not be read`)),r.src=e.src})}async function w(e,t){let n=i.value.get(e);if(!n)return!1;let r=u(),o=r.includes(`/`)?r.slice(0,r.lastIndexOf(`/`)):``,s=`${n.title.replace(/[/\\:]/g,`-`)}.html`,c=await d(`Export “${n.title}” as HTML`,o?`${o}/${s}`:s,[{name:`Web page`,extensions:[`html`]}]);if(!c)return!1;let p=x(e),h=_(S(p),c,t);if(t){let e=[];for(let t of h)try{await f(t.copyTo,await C(t),`bytes`)&&e.push(t)}catch{}let t=_(h.filter(t=>!e.includes(t)).map(e=>e.src),c,!1);t.length>0&&l(`${t.length===1?`One image`:`${t.length} images`} could not be copied and link to the vault instead.`),h=[...e,...t]}return await f(c,function(e,t){return`<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="Velloran">
<title>${m(e)}</title>
<style>${y}
</style>
</head>
<body>
<main>
${t}
</main>
</body>
</html>
`}(n.title,v(p,h)))?(l(`Exported “${n.title}”.`,{action:{label:`Show`,run:()=>a(c)},ms:1e4}),!0):!1}function T(e){let t=document.createElement(`article`);t.id=`print-root`,t.className=`reading-view`,t.innerHTML=x(e),document.body.append(t),document.body.classList.add(`printing`);let n=()=>{document.body.classList.remove(`printing`),t.remove(),window.removeEventListener(`afterprint`,n)};window.addEventListener(`afterprint`,n),setTimeout(()=>{window.print(),setTimeout(n,1e3)},50)}function E({noteId:e}){let t=i.value.get(e),[r,a]=p(!1),[o,l]=p(!1),u=()=>c.value=null;return t?s(n,{id:`export-dialog`,title:`Export “${t.title}”`,onClose:u,children:[s(`fieldset`,{class:`choices`,children:[s(`legend`,{children:`Images`}),s(`label`,{children:[s(`input`,{type:`radio`,name:`export-images`,checked:!r,onChange:()=>a(!1),id:`export-link`}),s(`span`,{children:[`Link to the image files in the vault `,s(`span`,{class:`muted small`,children:`(the page shows them while the vault stays where it is)`})]})]}),s(`label`,{children:[s(`input`,{type:`radio`,name:`export-images`,checked:r,onChange:()=>a(!0),id:`export-copy`}),s(`span`,{children:[`Copy the images beside the HTML file `,s(`span`,{class:`muted small`,children:`(the page travels with its images)`})]})]})]}),s(`div`,{class:`dialog-buttons`,children:[s(`button`,{class:`btn btn-primary`,id:`export-html`,disabled:o,onClick:async()=>{l(!0);let t=await w(e,r);l(!1),t&&u()},children:`Export as HTML…`}),s(`button`,{class:`btn btn-plain`,id:`export-print`,onClick:()=>{u(),T(e)},children:`Print or save as PDF…`}),s(`button`,{class:`btn btn-plain`,onClick:u,children:`Cancel`})]})]}):null}export{E as default,T as printNote};