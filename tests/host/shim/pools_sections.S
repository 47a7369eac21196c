/* Host stand-in for the image's section bounds, laid out so that
 * sections overlap as the memory line's arithmetic must handle: read-only
 * data inside the code, init data inside the read-write data, init code
 * inside the init data.  Names are those of the host build's namespace. */
	.data
	.balign 4096
pools_image:
	.globl _ZN5kovra6_stextE, _ZN5kovra6_etextE, _ZN5kovra14__start_rodataE
	.globl _ZN5kovra12__end_rodataE, _ZN5kovra6_sdataE, _ZN5kovra6_edataE
	.globl _ZN5kovra12__init_beginE, _ZN5kovra10__init_endE, _ZN5kovra10_sinittextE
	.globl _ZN5kovra10_einittextE, _ZN5kovra11__bss_startE, _ZN5kovra10__bss_stopE
	.set _ZN5kovra6_stextE, pools_image + 0x0000
	.set _ZN5kovra6_etextE, pools_image + 0x3000
	.set _ZN5kovra14__start_rodataE, pools_image + 0x2000
	.set _ZN5kovra12__end_rodataE, pools_image + 0x2800
	.set _ZN5kovra6_sdataE, pools_image + 0x4000
	.set _ZN5kovra6_edataE, pools_image + 0x6000
	.set _ZN5kovra12__init_beginE, pools_image + 0x5000
	.set _ZN5kovra10__init_endE, pools_image + 0x5c00
	.set _ZN5kovra10_sinittextE, pools_image + 0x5400
	.set _ZN5kovra10_einittextE, pools_image + 0x5800
	.set _ZN5kovra11__bss_startE, pools_image + 0x7000
	.set _ZN5kovra10__bss_stopE, pools_image + 0x7400
	.skip 0x8000
	.section .note.GNU-stack, "", @progbits
